// The levels of a folder, for checking a whole batch at once.
#pragma once

#include <string>
#include <vector>

namespace kavro {

// The regular files in the folder `dir` and the folders below it, sorted by path: the
// candidates for levels, which inspect_level_file tells apart by their content as it examines
// them, so that each file is opened once. Symbolic links are not followed, so a walk always
// ends. A folder that cannot be read adds "FOLDER: reason" to `errors`.
std::vector<std::string> files_in_folder(const std::string& dir, std::vector<std::string>* errors);

}  // namespace kavro
