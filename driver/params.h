// The program's parameters: one process-wide variable per setting, the
// descriptor table `cmdargs` that the parsing engine writes them through,
// and the start-up defaults. Only the parsing engine and the driver write
// these; everyone else reads them.
#pragma once

#include <cstdint>

#include "parsing/cmd_parse.h"

extern double* BAR_WIDTHS;      // 4 elements, attached by the driver at start-up
extern double* MOTION_AMOUNTS;  // 4 elements, attached by the driver at start-up
extern char FRAME_PATTERN[CMD_TEXT_SIZE];
extern int32_t OUTPUT_422;
extern int32_t OUTPUT_420;
extern int32_t OUTPUT_Y444;
extern int32_t USE_FULL_RANGE;
extern int32_t BITS_PER_COMPONENT;
extern int32_t SWAP_R_AND_B;  // accepted, read by nothing
extern int32_t SWAP_R_AND_B_OUT;
extern int32_t SWAP_CB_AND_CR;  // accepted, read by nothing
extern int32_t SWAP_CB_AND_CR_OUT;
extern int32_t DPXW_PAD_ENDS;
extern int32_t DPXW_DATUM_ORDER;
extern int32_t DPXW_FORCE_PACKING;
extern int32_t DPXW_BYTE_SWAP;
extern int32_t PIC_WIDTH;
extern int32_t PIC_HEIGHT;
extern int32_t PPM_FILE_OUTPUT;
extern int32_t DPX_FILE_OUTPUT;
extern int32_t HDRDPX_FILE_OUTPUT;
extern int32_t YUV_FILE_OUTPUT;
extern int32_t YUV_FILE_FORMAT;
extern int32_t help_requested;
extern char include_file[CMD_TEXT_SIZE];
extern char override_line[CMD_TEXT_SIZE];
// The run's configuration input: reads the file named by include_file (set
// by -F and by INCLUDE lines) and counts files and bytes across the run.
extern config_input config_reading;
extern char BASE_FILENAME[CMD_TEXT_SIZE];
extern char OUT_DIR[CMD_TEXT_SIZE];
// Configuration-only parameters (no command-line option).
extern int32_t THREADS;                 // 0: one worker per online core
extern char Y4M_OUTPUT[CMD_TEXT_SIZE];  // YUV4MPEG2 stream path, "-" standard output
extern char Y4M_RATE[CMD_TEXT_SIZE];    // N, N/D or TFRk; empty: the plan's rate
extern int32_t FIRST_FRAME;             // first frame rendered and written
extern int32_t LAST_FRAME;              // last frame rendered and written
extern char MANIFEST[CMD_TEXT_SIZE];    // path prefix of the run manifest
extern int32_t DPX_FRAME_INFO;          // non-zero: frame number, length, rate in DPX headers
// Read by zentrova-analyze only; the generator accepts and ignores them.
extern char ANALYZE_REGION[CMD_TEXT_SIZE];  // x,y,w,h of the picture in the capture
extern char CAPTURE_RATE[CMD_TEXT_SIZE];    // N or N/D; empty: the capture header's rate
extern char ANALYSIS_CSV[CMD_TEXT_SIZE];    // per-capture-frame CSV path
extern char ANALYSIS_JSON[CMD_TEXT_SIZE];   // JSON summary path
extern char ANALYSIS_PLOT[CMD_TEXT_SIZE];   // SVG plot path
extern int32_t FRAME_ID;                    // non-zero: frame-number strip in every frame
extern int32_t ANALYZE_LEVELS_STRICT;  // non-zero: a levels fault ends the analysis with status 3
extern int32_t SCANLINE_ID;            // non-zero: a column of per-row frame codes at the left edge
extern char FIELD_ORDER[CMD_TEXT_SIZE];     // progressive, tff or bff: interlaced output
extern char CAPTURE_FIELDS[CMD_TEXT_SIZE];  // tff, bff or progressive: overrides the capture's flag
extern char ANALYSIS_EVENTS[CMD_TEXT_SIZE];  // events as JSON lines: a file, or - standard output
extern int32_t ANALYSIS_REFRESH;             // seconds between JSON rewrites while reading, 0 off

// Indices of the two array rows in cmdargs.
constexpr int CMDARG_BAR_WIDTHS = 0;
constexpr int CMDARG_MOTION_AMOUNTS = 1;

extern cmdarg cmdargs[];

// Attaches the two arrays to their descriptors (they start without storage).
void attach_param_arrays(double* bar_widths, double* motion_amounts);

// Sets the start-up defaults (everything but the initial-value-only ones).
void set_param_defaults();
