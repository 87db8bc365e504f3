// The component base class: a named object with an owner that destroys it.
//
// A component made with an owner is appended to the owner's list and freed
// by the owner's destructor, newest first; a component freed earlier takes
// itself out of its owner's list. The placeholder classes at the end stand
// for desktop components that have nothing to do on a server: they add no
// field and no operation.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/rtl/TObject.h"

namespace corvane {

class TComponent : public TObject {
  public:
    // Appends the component to Owner's list when Owner is given.
    explicit TComponent(TComponent* owner = nullptr);
    // Frees the owned components (newest first), then leaves the owner.
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const noexcept { return owner_; }
    std::size_t ComponentCount() const noexcept { return components_.size(); }
    TComponent* Components(std::size_t index) const { return components_.at(index); }

    std::string Name;

  private:
    void RemoveComponent(TComponent* component) noexcept;

    TComponent* owner_;
    std::vector<TComponent*> components_;
};

// Desktop placeholders.
class TForm : public TComponent {
  public:
    using TComponent::TComponent;
};
class TPopupMenu : public TComponent {
  public:
    using TComponent::TComponent;
};
class TMenuItem : public TComponent {
  public:
    using TComponent::TComponent;
};
class TAdvancedInstance : public TComponent {
  public:
    using TComponent::TComponent;
};
class TAdvancedTrayIcon : public TComponent {
  public:
    using TComponent::TComponent;
};
class TIcon : public TComponent {
  public:
    using TComponent::TComponent;
};

}  // namespace corvane
