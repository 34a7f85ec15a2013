/*
 * Builds and reads the six-byte banner record head: both marks, then the end offset stored from
 * byte 2.
 */
#include "banner_record.h"

#include "bytes.h"

namespace {
constexpr std::size_t EndAt = 2;
}

BannerRecordHeadBytes EncodeBannerRecordHead(uint32_t end) {
  BannerRecordHeadBytes bytes{BannerRecordMark, BannerRecordMark};
  PutLe32(bytes, EndAt, end);
  return bytes;
}

BannerRecordHead DecodeBannerRecordHead(std::span<const uint8_t> bytes) {
  BannerRecordHead head;
  // A short span gives an unmarked head with end 0, which Fits rejects.
  if (bytes.size() < BannerRecordHeadSize) return head;
  head.marked = bytes[0] == BannerRecordMark && bytes[1] == BannerRecordMark;
  head.end = GetLe32(bytes, EndAt);
  return head;
}
