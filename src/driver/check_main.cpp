// veltmora-check: tells how veltmora reads its rules and its message area.
#include "driver/check_tool.h"

int main(int argc, char** argv)
{
    return run_check_tool(argc, argv);
}
