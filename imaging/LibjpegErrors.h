#pragma once

#include <QSysInfo>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

// libjpeg's error handling for our coders: a fatal error jumps back to the setjmp of the
// call that met it (only plain data may live in that frame), and messages are not printed.
struct LibjpegErrors {
    jpeg_error_mgr library{};
    std::jmp_buf jump{};

    // Installs itself as `info`'s error manager.
    template <typename Info> void Install(Info& info) {
        info.err = jpeg_std_error(&library);
        library.error_exit = [](j_common_ptr common) {
            std::longjmp(reinterpret_cast<LibjpegErrors*>(common->err)->jump, 1);
        };
        // Warnings are the library's own recovery at work: decoding goes on, silently.
        library.emit_message = [](j_common_ptr, int) {};
    }
};

// QImage::Format_RGB32 as libjpeg names it: 0xffRRGGBB words in memory.
inline constexpr J_COLOR_SPACE kRgb32ColourSpace =
    QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;
