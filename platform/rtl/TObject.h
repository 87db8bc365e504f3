// The root of the polymorphic class hierarchy.
//
// Classes that are stored and destroyed through a base pointer (list
// objects, collection entries, administration objects) derive from TObject,
// whose destructor is virtual.
#pragma once

namespace corvane {

class TObject {
  public:
    TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
    virtual ~TObject() = default;
};

}  // namespace corvane
