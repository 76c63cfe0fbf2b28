// Working memory of the writers, one record per worker.
//
// Every writer (PPM, YUV, DPX, HDR DPX) takes a writer_context and keeps in
// it whatever outlives a line: the cache of packed lines and the line
// buffers. Nothing in the writers is shared between calls except through
// this record, so writers may run on several threads at once as long as
// each thread has its own context. A context is reused from file to file;
// its buffers keep their size, so a run allocates them once. Create it with
// `writer_context ctx;`; it releases everything when it goes out of scope.
#pragma once

#include <cstdint>
#include <vector>

#include "writers/line_cache.h"

struct writer_context {
    line_cache lines;
    std::vector<uint32_t> datums;   // one line of datums in file order
    std::vector<uint32_t> encoded;  // the same line run-length encoded
    // HDR DPX the plain way: the picture's whole datum lists, every datum
    // through the word FIFO, every line packed afresh. The tests compare
    // the two; false in the program.
    bool hdr_dpx_use_word_fifo = false;
};
