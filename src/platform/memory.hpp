// Memory of data that the program reads once, such as the frames in its own
// read-only image.
#pragma once

#include <cstddef>

namespace installer::platform {

// Tells the system that this range of data has been read and will not be
// needed again soon: where its pages come from a file (the program's image, a
// mapped file), their memory is given back at once and reading them again
// brings them back. Memory whose content exists only in memory (heap, written
// pages) is left as it is, so the data never changes. Pages that end inside
// the range count as part of it. Never fails.
void release_read_pages(const void* data, std::size_t size);

}  // namespace installer::platform
