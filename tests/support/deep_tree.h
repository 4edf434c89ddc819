#pragma once
// A tree whose lower files have paths longer than PATH_MAX: no path call
// reaches them, so it is made one folder at a time, each relative to the
// one above.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovali::test {

struct DeepChain {
  std::vector<std::string> folders;  // the name at each depth, the first folder's first
  std::vector<std::string> files;    // full paths, in the order of the depths asked for
};

// Makes `levels` folders below `root`, one inside the other, each with a
// name of `name_bytes` bytes, and the file `file` holding `bytes` in the
// folders at `file_depths` (1: the first folder). Beside the folder at
// depth d are two empty ones, "side-d-a" made before it and "side-d-b"
// after, so that in whatever order a file system lists, a walk mostly has
// a folder waiting at each level on its way down. Throws where the tree
// cannot be made.
DeepChain make_deep_chain(const std::filesystem::path& root, int levels, std::size_t name_bytes,
                          const std::vector<int>& file_depths, const std::string& file, std::string_view bytes);

}  // namespace tovali::test
