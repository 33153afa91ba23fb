# The Debian package, made by CPack from the install rules: scripts/package.sh builds it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jpeg-quality)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The JPEG quality viewer developers")
set(CPACK_PACKAGE_CONTACT "The JPEG quality viewer developers <jpeg-quality@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "see what JPEG compression at a chosen quality does to a picture")
set(CPACK_PACKAGE_DESCRIPTION
    "Shows a picture at its own pixel size and, beside it, its JPEG re-encoding at the \
slider's quality, redrawn at once, with the file's exact size, PSNR, SSIM and a perceptual \
score: the curve of every quality, targets for a size or a score, and whole folders, in the \
window or on the command line (CSV or JSON).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # jpeg-quality_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # the libraries' packages, found by dpkg-shlibdeps
# What no library link names: the Japanese font, Qt's Japanese texts, and Qt's readers of TIFF
# and WebP.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-ipafont-gothic, qt6-translations-l10n, qt6-image-formats-plugins")
include(CPack)
