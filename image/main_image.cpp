/*
 * Hands main's arguments to RunImageTool; its result is the exit status.
 */
#include "image/image_tool.h"

int main(int argc, char** argv) {
  return RunImageTool(argc, argv);
}
