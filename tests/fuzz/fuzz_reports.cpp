// The CP2112 report parsers fed arbitrary reports of any size: they must stay inside the
// report and never hand out more read data than a report can carry.
#include <cstdint>
#include <vector>

#include "platform/cp2112/cp2112_reports.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so a read past it is caught.
  std::vector<uint8_t> report(data, data + size);
  const uint8_t* r = report.data();

  cp2112::ReadChunk chunk;
  if (cp2112::ParseReadResponse(r, size, chunk)) {
    if (chunk.length > cp2112::kMaxReadChunk) fuzz::Fail("read chunk longer than 61 bytes");
    if (chunk.length > 0 && (chunk.data < r + 3 || chunk.data + chunk.length > r + size))
      fuzz::Fail("read chunk outside its report");
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < chunk.length; ++i) sum = sum + chunk.data[i];
  }
  cp2112::TransferStatus status;
  cp2112::ParseStatusResponse(r, size, status);
  cp2112::SmbusConfig config;
  if (cp2112::ParseSmbusConfig(r, size, config)) {
    // What was parsed builds the same report again.
    cp2112::Report again = cp2112::BuildSmbusConfig(config);
    cp2112::SmbusConfig twice;
    if (!cp2112::ParseSmbusConfig(again.bytes, again.size, twice) ||
        twice.bitRate != config.bitRate || twice.retries != config.retries ||
        twice.readTimeout != config.readTimeout || twice.writeTimeout != config.writeTimeout)
      fuzz::Fail("SMBus configuration does not survive a round trip");
  }
  return 0;
}
