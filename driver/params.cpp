/*
 * Holds the parameters as global variables, along with the table that ties each configuration name
 * and command-line option to the variable it fills. The two arrays live in storage supplied by the
 * caller, so attach_param_arrays must run before set_param_defaults, which skips an array that is
 * still null. Defaults have to be set before any configuration is applied, since setting them
 * overwrites nearly all the values. A new parameter needs a variable, a table row and, unless its
 * initial value is enough, a line in set_param_defaults.
 */
#include "driver/params.h"

#include <cstring>

double* BAR_WIDTHS = nullptr;
double* MOTION_AMOUNTS = nullptr;
// The text parameters all use buffers of CMD_TEXT_SIZE, and their table rows give an address
// without a length, so a new one should keep that size.
char FRAME_PATTERN[CMD_TEXT_SIZE];
int32_t OUTPUT_422;
int32_t OUTPUT_420;
int32_t OUTPUT_Y444;
int32_t USE_FULL_RANGE;
int32_t BITS_PER_COMPONENT;
int32_t SWAP_R_AND_B;
int32_t SWAP_R_AND_B_OUT;
int32_t SWAP_CB_AND_CR;
int32_t SWAP_CB_AND_CR_OUT;
int32_t DPXW_PAD_ENDS;
int32_t DPXW_DATUM_ORDER;
int32_t DPXW_FORCE_PACKING;
int32_t DPXW_BYTE_SWAP = 0;  // initial value only, not reset at start-up
// Globals without an initializer start at zero, not at their default: PIC_WIDTH reads 0 until
// set_param_defaults makes it 1920.
int32_t PIC_WIDTH;
int32_t PIC_HEIGHT;
int32_t PPM_FILE_OUTPUT;
int32_t DPX_FILE_OUTPUT;
int32_t HDRDPX_FILE_OUTPUT;
int32_t YUV_FILE_OUTPUT;
int32_t YUV_FILE_FORMAT;
int32_t help_requested = 0;  // initial value only
// Filled through the INCLUDE row, by name or by -F. set_param_defaults does not clear it, so a
// file name already stored survives a reset.
char include_file[CMD_TEXT_SIZE] = "";
char override_line[CMD_TEXT_SIZE] = "";
// Points at the include_file buffer itself, not at a copy, so a name stored there later is seen
// here too.
config_input config_reading = {include_file, 0, 0};
char BASE_FILENAME[CMD_TEXT_SIZE] = "out";  // initial value only
char OUT_DIR[CMD_TEXT_SIZE];
int32_t THREADS;
char Y4M_OUTPUT[CMD_TEXT_SIZE];
char Y4M_RATE[CMD_TEXT_SIZE];
int32_t FIRST_FRAME;
int32_t LAST_FRAME;
char MANIFEST[CMD_TEXT_SIZE];
int32_t DPX_FRAME_INFO;
char ANALYZE_REGION[CMD_TEXT_SIZE];
char CAPTURE_RATE[CMD_TEXT_SIZE];
char ANALYSIS_CSV[CMD_TEXT_SIZE];
char ANALYSIS_JSON[CMD_TEXT_SIZE];
char ANALYSIS_PLOT[CMD_TEXT_SIZE];
int32_t FRAME_ID;
int32_t ANALYZE_LEVELS_STRICT;
int32_t SCANLINE_ID;
char FIELD_ORDER[CMD_TEXT_SIZE];
char CAPTURE_FIELDS[CMD_TEXT_SIZE];
char ANALYSIS_EVENTS[CMD_TEXT_SIZE];
int32_t ANALYSIS_REFRESH;

// The table, in this order; the row numbers appear in the duplicate-name
// message. The two array rows get their storage from attach_param_arrays.
cmdarg cmdargs[] = {
    {ARG_DOUBLE_ARRAY, nullptr, "BAR_WIDTHS", "-bw", 0, 4},
    {ARG_DOUBLE_ARRAY, nullptr, "MOTION_AMOUNTS", "-ma", 0, 4},
    {ARG_STRING, FRAME_PATTERN, "FRAME_PATTERN", "-fp", 0, 0},
    {ARG_NONNEG_INT, &OUTPUT_422, "OUTPUT_422", "-u422", 0, 0},
    {ARG_NONNEG_INT, &OUTPUT_420, "OUTPUT_420", "-u420", 0, 0},
    {ARG_NONNEG_INT, &OUTPUT_Y444, "OUTPUT_Y444", "-uyi", 0, 0},
    {ARG_NONNEG_INT, &USE_FULL_RANGE, "USE_FULL_RANGE", "-ufr", 0, 0},
    {ARG_NONNEG_INT, &BITS_PER_COMPONENT, "BITS_PER_COMPONENT", "-bpc", 0, 0},
    {ARG_NONNEG_INT, &SWAP_R_AND_B, "SWAP_R_AND_B", "-rbswp", 0, 0},
    {ARG_NONNEG_INT, &SWAP_R_AND_B_OUT, "SWAP_R_AND_B_OUT", "-rbswpo", 0, 0},
    {ARG_NONNEG_INT, &SWAP_CB_AND_CR, "SWAP_CB_AND_CR", "-cbcrswp", 0, 0},
    {ARG_NONNEG_INT, &SWAP_CB_AND_CR_OUT, "SWAP_CB_AND_CR_OUT", "-cbcrswpo", 0, 0},
    {ARG_NONNEG_INT, &DPXW_PAD_ENDS, "DPXW_PAD_ENDS", "-dpxwpad", 0, 0},
    {ARG_NONNEG_INT, &DPXW_DATUM_ORDER, "DPXW_DATUM_ORDER", "-dpxwdo", 0, 0},
    {ARG_NONNEG_INT, &DPXW_FORCE_PACKING, "DPXW_FORCE_PACKING", "-dpxwfp", 0, 0},
    {ARG_NONNEG_INT, &DPXW_BYTE_SWAP, "DPXW_BYTE_SWAP", "-dpxwbs", 0, 0},
    {ARG_NONNEG_INT, &PIC_WIDTH, "PIC_WIDTH", "-pw", 0, 0},
    {ARG_NONNEG_INT, &PIC_HEIGHT, "PIC_HEIGHT", "-ph", 0, 0},
    {ARG_NONNEG_INT, &PPM_FILE_OUTPUT, "PPM_FILE_OUTPUT", "-ppm", 0, 0},
    {ARG_NONNEG_INT, &DPX_FILE_OUTPUT, "DPX_FILE_OUTPUT", "-dpx", 0, 0},
    {ARG_NONNEG_INT, &HDRDPX_FILE_OUTPUT, "HDRDPX_FILE_OUTPUT", "-hdrdpx", 0, 0},
    {ARG_NONNEG_INT, &YUV_FILE_OUTPUT, "YUV_FILE_OUTPUT", "-yuvo", 0, 0},
    {ARG_NONNEG_INT, &YUV_FILE_FORMAT, "YUV_FILE_FORMAT", "-yuvff", 0, 0},
    {ARG_FLAG, &help_requested, "", "-help", 0, 0},
    {ARG_STRING, include_file, "INCLUDE", "-F", 0, 0},
    {ARG_STRING, override_line, "", "-O", 0, 0},
    {ARG_STRING, BASE_FILENAME, "BASE_FILENAME", "", 0, 0},
    {ARG_STRING, OUT_DIR, "OUT_DIR", "", 0, 0},
    // Configuration-only rows (no option), appended so that every option
    // keeps its shortest accepted form.
    {ARG_NONNEG_INT, &THREADS, "THREADS", "", 0, 0},
    {ARG_STRING, Y4M_OUTPUT, "Y4M_OUTPUT", "", 0, 0},
    {ARG_STRING, Y4M_RATE, "Y4M_RATE", "", 0, 0},
    {ARG_NONNEG_INT, &FIRST_FRAME, "FIRST_FRAME", "", 0, 0},
    {ARG_NONNEG_INT, &LAST_FRAME, "LAST_FRAME", "", 0, 0},
    {ARG_STRING, MANIFEST, "MANIFEST", "", 0, 0},
    {ARG_NONNEG_INT, &DPX_FRAME_INFO, "DPX_FRAME_INFO", "", 0, 0},
    {ARG_STRING, ANALYZE_REGION, "ANALYZE_REGION", "", 0, 0},
    {ARG_STRING, CAPTURE_RATE, "CAPTURE_RATE", "", 0, 0},
    {ARG_STRING, ANALYSIS_CSV, "ANALYSIS_CSV", "", 0, 0},
    {ARG_STRING, ANALYSIS_JSON, "ANALYSIS_JSON", "", 0, 0},
    {ARG_STRING, ANALYSIS_PLOT, "ANALYSIS_PLOT", "", 0, 0},
    {ARG_NONNEG_INT, &FRAME_ID, "FRAME_ID", "", 0, 0},
    {ARG_NONNEG_INT, &ANALYZE_LEVELS_STRICT, "ANALYZE_LEVELS_STRICT", "", 0, 0},
    {ARG_NONNEG_INT, &SCANLINE_ID, "SCANLINE_ID", "", 0, 0},
    {ARG_STRING, FIELD_ORDER, "FIELD_ORDER", "", 0, 0},
    {ARG_STRING, CAPTURE_FIELDS, "CAPTURE_FIELDS", "", 0, 0},
    {ARG_STRING, ANALYSIS_EVENTS, "ANALYSIS_EVENTS", "", 0, 0},
    {ARG_NONNEG_INT, &ANALYSIS_REFRESH, "ANALYSIS_REFRESH", "", 0, 0},
    {ARG_NONNEG_INT, nullptr, "", "", 0, 0},
};

// Stores each pointer twice, for code that reads the global and for the table row that writes
// through it; the two must stay equal. The caller keeps ownership, and each array needs room for
// four doubles that outlives every use of the parameters.
void attach_param_arrays(double* bar_widths, double* motion_amounts)
{
    BAR_WIDTHS = bar_widths;
    MOTION_AMOUNTS = motion_amounts;
    // These constants must match the rows' positions in cmdargs. Putting a row ahead of the arrays
    // without changing them would redirect another parameter's storage.
    cmdargs[CMDARG_BAR_WIDTHS].value = bar_widths;
    cmdargs[CMDARG_MOTION_AMOUNTS].value = motion_amounts;
}

// Resets the parameters to their defaults, overwriting whatever was read before. BASE_FILENAME,
// DPXW_BYTE_SWAP, help_requested, include_file, override_line and config_reading are left alone,
// so values already stored in them persist.
void set_param_defaults()
{
    // Element 0 of both arrays is not used by the pattern; it starts at 0.
    if (BAR_WIDTHS != nullptr) {
        BAR_WIDTHS[0] = 0.0;
        // Written as a division because 1/48 has no exact binary or short decimal form; 0.0625 and
        // 0.03125 are exactly 1/16 and 1/32.
        BAR_WIDTHS[1] = 1.0 / 48.0;
        BAR_WIDTHS[2] = 0.0625;
        BAR_WIDTHS[3] = 0.03125;
    }
    if (MOTION_AMOUNTS != nullptr) {
        MOTION_AMOUNTS[0] = 0.0;
        MOTION_AMOUNTS[1] = 0.125;
        MOTION_AMOUNTS[2] = -0.125;
        // The operands must stay floating-point, as integer 1 / 3 would give 0.
        MOTION_AMOUNTS[3] = 1.0 / 3.0;
    }
    // The count is the 16 characters plus the terminating zero; change it together with the text,
    // or the copy is cut short or reads past the literal.
    std::memcpy(FRAME_PATTERN, "1s@TFR10,1s@TFR5", 17);
    OUTPUT_422 = 0;
    OUTPUT_420 = 0;
    OUTPUT_Y444 = 0;
    USE_FULL_RANGE = 1;
    BITS_PER_COMPONENT = 255;
    SWAP_R_AND_B = 0;
    SWAP_R_AND_B_OUT = 0;
    SWAP_CB_AND_CR = 0;
    SWAP_CB_AND_CR_OUT = 0;
    DPXW_PAD_ENDS = 0;
    DPXW_DATUM_ORDER = 0;
    DPXW_FORCE_PACKING = 1;
    PIC_WIDTH = 1920;
    PIC_HEIGHT = 1080;
    // PPM is the one file output switched on by default.
    PPM_FILE_OUTPUT = 1;
    DPX_FILE_OUTPUT = 0;
    HDRDPX_FILE_OUTPUT = 0;
    YUV_FILE_OUTPUT = 0;
    YUV_FILE_FORMAT = 0;
    std::memcpy(OUT_DIR, ".", 2);
    // Zero makes worker_count_for take one worker per core, still limited by the number of frames
    // and by 256.
    THREADS = 0;
    // Clearing the first byte is enough to make the string empty; older characters may remain
    // behind it, so the buffer must be read as a terminated string.
    Y4M_OUTPUT[0] = '\0';
    Y4M_RATE[0] = '\0';
    FIRST_FRAME = 0;
    // The largest int32_t, so by default no frame number lies beyond the end of the range.
    LAST_FRAME = 2147483647;
    MANIFEST[0] = '\0';
    DPX_FRAME_INFO = 0;
    ANALYZE_REGION[0] = '\0';
    CAPTURE_RATE[0] = '\0';
    ANALYSIS_CSV[0] = '\0';
    ANALYSIS_JSON[0] = '\0';
    ANALYSIS_PLOT[0] = '\0';
    FRAME_ID = 0;
    ANALYZE_LEVELS_STRICT = 0;
    SCANLINE_ID = 0;
    // Eleven characters and the terminating zero; as with FRAME_PATTERN, the count must follow the
    // text.
    std::memcpy(FIELD_ORDER, "progressive", 12);
    CAPTURE_FIELDS[0] = '\0';
    ANALYSIS_EVENTS[0] = '\0';
    // Zero seconds means no refresh.
    ANALYSIS_REFRESH = 0;
}
