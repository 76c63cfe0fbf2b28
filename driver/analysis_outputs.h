// The analyzer's output files (ANALYSIS_CSV, ANALYSIS_JSON, ANALYSIS_PLOT),
// committed the way the generator commits its files: each is written under
// a temporary name beside its final name and renamed onto it at the end,
// all of them together; whatever fails, nothing is left under a final name
// that this run did not finish, and no temporary file remains.
//
// Before the capture is opened, analysis_outputs_open refuses an output
// that names the capture itself (status 2: writing it would truncate the
// capture being read) and creates every temporary file, so a folder that
// cannot be written is found at once (status 1) rather than after hours of
// capture.
#pragma once

#include <string>

#include "common/out_file.h"
#include "driver/job.h"

struct analysis_output {
    const char* what = "";  // for messages: "analysis CSV", ...
    const char* parameter = "";
    std::string path;  // final name; empty when not asked for
    out_file file;
    pending_file pending;
};

struct analysis_outputs {
    temp_registry temps;  // the temporary files, removed by whatever ends the process
    analysis_output csv;
    analysis_output json;
    analysis_output plot;
    // The events log (ANALYSIS_EVENTS): written in place, line by line, as
    // the capture runs; -1 when not asked for.
    std::string events_path;
    int events_fd = -1;
    int64_t events_whole = 0;  // bytes of whole lines written so far
};

// For ANALYSIS_EVENTS "-": takes standard output for the events (returns
// its descriptor) and sends everything else the program prints there to
// standard error. Call before anything is printed.
int analysis_events_claim_stdout();

// Checks the outputs against the capture (`capture_name` as given, "-" for
// standard input) and creates their temporary files; ends the process on a
// failure. The record must stay where it is until the process ends.
void analysis_outputs_open(analysis_outputs& o, const job_capture& settings,
                           const char* capture_name, int events_stdout = -1);

// Appends whole lines to the events log (nothing when there is none); a
// failed write cuts a regular file back to its last whole line and ends
// the process with status 1.
void analysis_events_write(analysis_outputs& o, const std::string& lines);

// Replaces the JSON summary under its final name by `text`, whole (a
// temporary file renamed onto it), while the capture runs.
void analysis_json_refresh(analysis_outputs& o, const std::string& text);

// Appends text to an output (buffered; failures are found at the commit).
void analysis_output_write(analysis_output& out, const std::string& text);

// Closes every output (the events log too) and renames each onto its
// final name; on a failure
// the ones renamed already are removed again, the rest discarded, and the
// process ends with the output's message and status 1.
void analysis_outputs_commit(analysis_outputs& o);
