#pragma once

#include "CommandRequest.h"

#include <cstdio>

// --smallest: one picture's smallest standard JPEG that reaches the request's target (a score,
// worst-tile score, SSIM or Butteraugli distance; with --quality Q, the score libjpeg's own file
// at Q has), searched over the settings every decoder reads. What it chose on `out`, one line
// ("q 83 · 4:4:4 · optimized · progressive · 412.3 KB, -14.0 % against ...") or a JSON object;
// the file written with --output. 0 when found (and written), 1 otherwise.
int RunSmallest(const Request& request, std::FILE* out, std::FILE* err);
