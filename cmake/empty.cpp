// Placeholder so that a folder without sources still forms a library.
namespace tarnu_empty_unit {}
