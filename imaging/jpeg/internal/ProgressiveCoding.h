#pragma once

#include "ScanCoder.h"

#include <QtGlobal>

#include <array>
#include <vector>

// What the library's set-up for progressive settings says: its scans, and each component's
// tables.
struct ProgressiveScript {
    std::vector<ScriptScan> scans;
    std::array<int, 4> dcTable{}, acTable{};
};

// What a progressive file's size needs beside the blocks (QualityCoding.h): the scans, and the
// bytes of the file that do not depend on the blocks (all but the Huffman tables and the
// entropy-coded data).
struct ProgressiveCoding {
    ProgressiveScript script;
    qint64 fixedBytes = 0;
};
