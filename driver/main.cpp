#include "driver/driver.h"

int main(int argc, char** argv) { return zentrova_main(argc, argv); }
