// veltmora-settings: shows, sets and copies VeltMora's settings record.
#include "driver/settings_tool.h"

int main(int argc, char** argv)
{
    return run_settings_tool(argc, argv);
}
