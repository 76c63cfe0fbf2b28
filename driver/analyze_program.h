// zentrova-analyze's program entry: reads the job's parameters as the
// generator does, reads the capture named by the last argument, identifies
// every frame and reports. Returns 0 when nothing was dropped, shown out of
// order or left unidentified, 3 otherwise; bad parameters and a malformed
// capture end the process with status 2, an I/O error with status 1.
#pragma once

int zentrova_analyze_main(int argc, char** argv);
