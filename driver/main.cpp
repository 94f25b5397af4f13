// The tugline executable: only the entry point; the run lives in the driver.
#include "driver/transfer_run.h"

int main(int argc, char** argv) { return RunTugline(argc, argv); }
