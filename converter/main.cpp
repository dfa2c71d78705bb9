/*
 * Hands the command line to run_rcpconv and returns its status.
 */
#include "driver.h"

int main(int argc, char** argv) {
  return rcpconv::run_rcpconv(argc, argv);
}
