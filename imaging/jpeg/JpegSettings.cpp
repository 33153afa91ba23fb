/*
 * Looks up subsampling modes, derives the MCU size from them and chooses which metadata is saved.
 */
#include "JpegSettings.h"

#include "Exif.h"

QSize JpegSettings::McuSize() const {
    const SubsamplingMode& mode = ModeOf(subsampling);
    // A mode with two luma blocks across and two down gives 16x16.
    return {8 * mode.lumaAcross, 8 * mode.lumaDown};
}

const SubsamplingMode& ModeOf(JpegSettings::Subsampling subsampling) {
    for (const SubsamplingMode& mode : kSubsamplingModes) {
        if (mode.subsampling == subsampling) {
            return mode;
        }
    }
    // A value not in the table gets the first mode, so the reference is valid for any input.
    return kSubsamplingModes.front();
}

JpegMetadata MetadataToSave(const JpegMetadata& source, bool keepExif) {
    return {source.iccProfile, keepExif ? ExifWithUprightOrientation(source.exif) : QByteArray()};
}
