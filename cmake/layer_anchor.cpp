// Gives every layer library a source of its own before its folders add
// theirs, so that a layer whose folders are still empty still builds; the
// owners of the precompiled headers build on it too.
