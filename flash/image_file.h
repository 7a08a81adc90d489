// Image files that are replaced only when complete: the rows go to "NAME.tmp" beside the
// final name, which is flushed to disk and renamed over NAME once every row is in. A run that
// fails anywhere leaves an earlier NAME byte for byte as it was and removes its temporary file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Owns its temporary file: one neither committed nor discarded is discarded when the
// ImageFile goes, so no path out of a command leaves a half image behind.
struct ImageFile {
  ImageFile() = default;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;
  ~ImageFile();

  std::string name;
  std::string tmpName;
  FILE* stream = nullptr;
  bool writeFailed = false;
};

// Checks that NAME may be replaced (absent, or a writable regular file) and creates the
// temporary file (an image that was open is discarded first). False when the image cannot
// be written; nothing is left behind then.
bool OpenImageFile(ImageFile& image, const char* name);

// Appends bytes to the temporary file; false (and remembered) when the write failed.
bool WriteImageRow(ImageFile& image, const uint8_t* bytes, size_t count);

// Flushes, syncs and closes the temporary file and renames it over NAME. False when any
// write, the flush, the close or the rename failed; the temporary file is then removed and
// NAME is as it was.
bool CommitImageFile(ImageFile& image);

// Closes and removes the temporary file; NAME is not touched.
void DiscardImageFile(ImageFile& image);
