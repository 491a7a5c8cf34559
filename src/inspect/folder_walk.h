// The levels of a folder, for checking a whole batch at once.
#pragma once

#include <string>
#include <vector>

namespace kavro {

// The compact levels and level configurations (recognised by their content, like every file
// kavroinspect reads) in the folder `dir` and the folders below it, sorted by path. Symbolic
// links are not followed, so a walk always ends. A folder that cannot be read adds
// "FOLDER: reason" to `errors`.
std::vector<std::string> levels_in_folder(const std::string& dir, std::vector<std::string>* errors);

}  // namespace kavro
