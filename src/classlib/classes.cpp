// The object model of the class library stand-in.
#include "classlib/classes.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

using namespace kvcl;

std::string kvcl::ClassNameOf(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, so it has to be released with std::free, not
  // delete.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name =
      status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
  // The class library names classes without their namespace.
  size_t scope = name.rfind("::");
  // For "kvcl::TFont", scope is 4 and the name starts at 6, which gives "TFont".
  return scope == std::string::npos ? name : name.substr(scope + 2);
}

std::string TObject::ClassName() const {
  return ClassNameOf(typeid(*this));
}

void TPersistent::Assign(const TPersistent* Source) {
  if (Source != nullptr) {
    // The source gets to decide how it is copied: a class that knows the target overrides
    // AssignTo, and otherwise the base AssignTo throws.
    Source->AssignTo(this);
    return;
  }
  throw EConvertError("Cannot assign a nil to a " + ClassName());
}

void TPersistent::AssignTo(TPersistent* Dest) const {
  throw EConvertError(CannotAssignText(ClassName(), Dest->ClassName()));
}

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Set before any notice goes out, so whoever hears of the removal can see that the component is
  // being destroyed. Parts of derived classes are already gone by now; receivers may use the
  // pointer only as a TComponent.
  state_ |= csDestroying;
  NotifyRemoval();
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::NotifyRemoval() {
  // Those that asked to hear of our removal, whoever owns them.
  std::vector<TComponent*> listeners;
  // The list is emptied first, so calls that change free_notifies_ during the notices do not
  // disturb this loop.
  listeners.swap(free_notifies_);
  for (TComponent* listener : listeners) {
    // Cuts the link back, or the listener would later notify a component that no longer exists.
    listener->RemoveFreeNotification(this);
    listener->Notification(this, TOperation::opRemove);
  }
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    delete last;  // its destructor removes it from components_
  }
}

void TComponent::SetName(const std::string& NewName) {
  // The index key is made from name_, so the old entry must go while the old name is still there.
  if (owner_ != nullptr) owner_->UnindexName(this);
  name_ = NewName;
  if (owner_ != nullptr) owner_->IndexName(this);
}

void TComponent::IndexName(TComponent* component) {
  if (!component->name_.empty()) by_name_.emplace(UpperCase(component->name_), component);
}

void TComponent::UnindexName(TComponent* component) {
  if (component->name_.empty()) return;
  auto [first, last] = by_name_.equal_range(UpperCase(component->name_));
  for (auto it = first; it != last; ++it) {
    // Several components may share the key; only this one's entry is erased.
    if (it->second == component) {
      by_name_.erase(it);
      return;
    }
  }
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) throw EListError(ListIndexErrorText(index));
  return components_[index];
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  if (AName.empty()) return nullptr;
  auto [first, last] = by_name_.equal_range(UpperCase(AName));
  if (first == last) return nullptr;
  // A single match needs no walk. With duplicates the map's order says nothing about which was
  // inserted first, so components_ decides.
  if (std::next(first) == last) return first->second;
  // Names need not be unique: the first owned of them is the one.
  for (TComponent* component : components_)
    if (SameText(component->Name(), AName)) return component;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  // A component has one owner at most; the previous one sends its opRemove notices before the new
  // one takes over.
  if (AComponent->owner_ != nullptr) AComponent->owner_->RemoveComponent(AComponent);
  components_.push_back(AComponent);
  IndexName(AComponent);
  AComponent->owner_ = this;
  Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  // Looked for from the end: an owner going away removes its last component first.
  auto owned = [&] { return std::find(components_.rbegin(), components_.rend(), AComponent); };
  if (owned() == components_.rend()) return;
  // Sent while the component is still listed and owner_ is still set, so handlers can look it up.
  Notification(AComponent, TOperation::opRemove);
  // Notification may have changed the list; look again.
  if (auto it = owned(); it != components_.rend()) {
    // A reverse iterator's base() points one past its element, hence the step: for the last of
    // three, next(it).base() is index 2.
    components_.erase(std::next(it).base());
    UnindexName(AComponent);
  }
  AComponent->owner_ = nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  // The link is kept on both sides, once each, so whichever of the two is destroyed first tells
  // the other.
  if (std::find(free_notifies_.begin(), free_notifies_.end(), AComponent) == free_notifies_.end())
    free_notifies_.push_back(AComponent);
  if (std::find(AComponent->free_notifies_.begin(), AComponent->free_notifies_.end(), this) ==
      AComponent->free_notifies_.end())
    AComponent->free_notifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  free_notifies_.erase(std::remove(free_notifies_.begin(), free_notifies_.end(), AComponent),
                       free_notifies_.end());
}

void TComponent::Loaded() {
  state_ &= ~csLoading;
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // An owner passes the news on to everything it owns, as the class library does.
  if (Operation == TOperation::opRemove && AComponent != nullptr)
    RemoveFreeNotification(AComponent);
  // Walks by index and rereads the size each time, because a handler may add or remove components,
  // which would invalidate iterators.
  for (size_t i = 0; i < components_.size(); ++i) {
    TComponent* child = components_[i];
    if (child != AComponent) child->Notification(AComponent, Operation);
  }
}
