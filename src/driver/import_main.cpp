// veltmora-import: stores a handed-over message in the message area.
#include "driver/import_tool.h"

int main(int argc, char** argv)
{
    return run_import_tool(argc, argv);
}
