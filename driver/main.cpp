#include <new>

#include "common/diag.h"
#include "driver/driver.h"

int main(int argc, char** argv)
{
    // An allocation the standard library refuses by exception outside the
    // frame loop (which reports its own) ends the run with the same report.
    try {
        return zentrova_main(argc, argv);
    } catch (const std::bad_alloc&) {
        alloc_failure_exit();
    }
}
