// The program driver: start-up, argument loop, checks, frame plan and the
// frame loop. Returns 0 after the last frame; every failure and every stop
// signal (SIGINT, SIGTERM, SIGHUP) ends the process.
#pragma once

int zentrova_main(int argc, char** argv);
