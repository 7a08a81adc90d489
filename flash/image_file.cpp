/*
 * Carries an ImageFile's stream and its sticky write failure from open, through each row, to a
 * commit that renames the temporary over the name or a discard that removes it.
 */
#include "flash/image_file.h"

#include "platform/files.h"

ImageFile::~ImageFile() {
  if (stream != nullptr) DiscardImageFile(*this);
}

bool OpenImageFile(ImageFile& image, const char* name) {
  // Reopening a still-open image discards its temporary first, so no stream is left open.
  if (image.stream != nullptr) DiscardImageFile(image);
  image.writeFailed = false;
  image.name = name;
  image.tmpName = image.name + ".tmp";
  if (!files::MayReplace(image.name.c_str())) return false;
  // A temporary file left by a run that was killed is stale: start it anew.
  files::Remove(image.tmpName.c_str());
  // Ending the program from now on must not leave a half image behind.
  image.stream = files::CreateTemporary(image.tmpName.c_str());
  return image.stream != nullptr;
}

bool WriteImageRow(ImageFile& image, const uint8_t* bytes, size_t count) {
  if (image.stream == nullptr || image.writeFailed) return false;
  // Once a write fails, the failure sticks: every later row is refused and the commit discards the
  // file.
  if (fwrite(bytes, 1, count, image.stream) != count) image.writeFailed = true;
  return !image.writeFailed;
}

bool CommitImageFile(ImageFile& image) {
  if (image.stream == nullptr) return false;
  if (image.writeFailed) {
    DiscardImageFile(image);
    return false;
  }
  FILE* stream = image.stream;
  // The stream is cleared before the replace, so neither the destructor nor a later discard closes
  // it a second time, whatever the replace did with it.
  image.stream = nullptr;
  if (!files::SyncCloseAndReplace(stream, image.tmpName.c_str(), image.name.c_str())) {
    files::Remove(image.tmpName.c_str());
    files::ReleaseTemporary();
    return false;
  }
  files::ReleaseTemporary();
  return true;
}

void DiscardImageFile(ImageFile& image) {
  if (image.stream != nullptr) {
    fclose(image.stream);
    image.stream = nullptr;
  }
  files::Remove(image.tmpName.c_str());
  files::ReleaseTemporary();
}
