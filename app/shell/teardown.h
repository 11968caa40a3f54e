#pragma once
// The clean-up steps both programs' ClearMemory take the same way.
#include <string>
#include <vector>

class meteointerpol;

namespace shell {

// Deleted and forgotten.
template <typename T>
void destroy(T*& object) {
    delete object;
    object = nullptr;
}

template <typename T>
void cleanup(T* object) {
    if (object) object->Cleanup();
}

}  // namespace shell

// Cleans up the inputs 1..count last first and drops every name; the inputs
// stay for delete_meteo_inputs. Either vector may be shorter than count.
void cleanup_meteo_inputs(std::vector<meteointerpol*>& inputs, std::vector<std::string>& names, int count);
// Deletes the inputs 1..count last first, then empties the list and count.
void delete_meteo_inputs(std::vector<meteointerpol*>& inputs, int& count);
