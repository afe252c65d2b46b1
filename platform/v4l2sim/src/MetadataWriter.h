// Writes the records of a decoder's metadata plane: each one its size,
// version, port, type and data size, then its data words; the caller ends the
// list with an end record.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace kx2sim {

class MetadataWriter {
  public:
    // `data` is the plane's memory, `room` its length in bytes.
    MetadataWriter(uint8_t* data, uint32_t room) : mData(data), mRoom(room) {}

    // Appends a record of `size` bytes (a multiple of 4) holding `words` as its
    // data; false, with nothing written, when it does not fit.
    bool record(uint32_t type, uint32_t size, std::initializer_list<uint32_t> words);
    // Bytes written so far.
    uint32_t written() const { return mAt; }

  private:
    uint8_t* mData;
    uint32_t mRoom;
    uint32_t mAt = 0;
};

}  // namespace kx2sim
