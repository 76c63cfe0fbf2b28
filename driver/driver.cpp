#include "driver/driver.h"

int zentrova_main(int, char**) { return 0; }
