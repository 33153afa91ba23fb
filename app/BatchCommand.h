#pragma once

#include "CommandRequest.h"

#include <cstdio>

// The batch form of the command line: every picture given, and those in the folders given,
// coded by the request's rule, several files at once; one CSV row a file on `out`
// (file,output,quality,bytes_in,bytes_out,ssimulacra2,status, then a JPEG source's own
// quality), in the order found. A file that
// fails is a row with its reason, and the rest go on. 0 when every file was done (or
// skipped), 1 otherwise.
int RunBatch(const Request& request, std::FILE* out, std::FILE* err);
