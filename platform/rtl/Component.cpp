#include "platform/rtl/Component.h"

#include <algorithm>

namespace corvane {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_ != nullptr) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    while (!components_.empty()) {
        TComponent* last = components_.back();
        components_.pop_back();
        last->owner_ = nullptr;
        delete last;
    }
    if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::RemoveComponent(TComponent* component) noexcept {
    auto it = std::find(components_.begin(), components_.end(), component);
    if (it != components_.end()) components_.erase(it);
}

}  // namespace corvane
