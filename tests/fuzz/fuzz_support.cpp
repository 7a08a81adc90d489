/*
 * Gives the fuzz targets a private working directory, a few file helpers and a way to stop on a
 * broken invariant. EnterScratchDir creates the directory from the template once per process,
 * moves into it and registers its removal at exit, so the helpers can work on relative names
 * inside it. Fail prints to stderr and aborts, which the fuzzer records as a crash.
 */
#include "tests/fuzz/fuzz_support.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace fuzz {

namespace {

// mkdtemp fills the Xs in place, so after EnterScratchDir this array holds the real path that
// RemoveScratchDir walks.
char scratch[] = "/tmp/brennolt-fuzz-XXXXXX";

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

void RemoveScratchDir() {
  // The depth-first walk removes entries before their directory, and FTW_PHYS removes links
  // instead of following them.
  nftw(scratch, RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

void EnterScratchDir() {
  static bool entered = false;
  if (entered) return;
  if (!mkdtemp(scratch) || chdir(scratch) != 0) Fail("cannot make a scratch directory");
  atexit(RemoveScratchDir);
  entered = true;
}

bool ReadFile(const char* name, std::string& bytes) {
  bytes.clear();
  FILE* f = fopen(name, "rb");
  if (!f) return false;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  fclose(f);
  return true;
}

void WriteFile(const char* name, const std::string& bytes) {
  FILE* f = fopen(name, "wb");
  if (!f) Fail("cannot write a file of the scratch directory");
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

void RemovePath(const char* name) {
  struct stat st;
  if (lstat(name, &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    rmdir(name);
  } else {
    unlink(name);
  }
}

void Fail(const char* what) {
  fprintf(stderr, "fuzz invariant broken: %s\n", what);
  abort();
}

}  // namespace fuzz
