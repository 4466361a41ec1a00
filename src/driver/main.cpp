// VeltMora: re-attaches files to in-transit FidoNet NetMail messages.
#include "driver/startup.h"

int main(int argc, char** argv)
{
    run_veltmora(argc, argv);
}
