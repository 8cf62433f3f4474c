// The class library's object model: the base object, typed pointer lists, persistent objects
// that can be assigned from one another, and components with owners and removal notices.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "classlib/sysutils.h"
#include "classlib/visibility.h"

KV_PUBLIC_BEGIN

class TFiler;  // form descriptions (classlib/filer.h)

// Root of the class tree; ClassName is the C++ class name ("TkvMessage").
class TObject {
 public:
  virtual ~TObject() = default;
  std::string ClassName() const;
};

namespace kvcl {

// The demangled name of a C++ type.
std::string ClassNameOf(const std::type_info& type);

}  // namespace kvcl

// A 0-based list of pointers that does not own them; a bad index raises EListError.
template <class T>
class TList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  T* Get(int index) const {
    Check(index);
    return items_[index];
  }
  T* operator[](int index) const { return Get(index); }
  void Put(int index, T* item) {
    Check(index);
    items_[index] = item;
  }
  int Add(T* item) {
    items_.push_back(item);
    return Count() - 1;
  }
  void Insert(int index, T* item) {
    if (index < 0 || index > Count()) throw EListError(kvcl::ListIndexErrorText(index));
    items_.insert(items_.begin() + index, item);
  }
  void Delete(int index) {
    Check(index);
    items_.erase(items_.begin() + index);
  }
  int IndexOf(const T* item) const {
    for (int i = 0; i < Count(); ++i)
      if (items_[i] == item) return i;
    return -1;
  }
  int Remove(const T* item) {
    int index = IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
  }
  void Clear() { items_.clear(); }
  typename std::vector<T*>::const_iterator begin() const { return items_.begin(); }
  typename std::vector<T*>::const_iterator end() const { return items_.end(); }

 private:
  void Check(int index) const {
    if (index < 0 || index >= Count()) throw EListError(kvcl::ListIndexErrorText(index));
  }
  std::vector<T*> items_;
};

// An object that can be copied from another with Assign and stored in form descriptions.
class TPersistent : public TObject {
 public:
  // Copies Source into this object; the base hands over to Source.AssignTo and fails with
  // EConvertError ("Cannot assign a TX to a TY") for unrelated classes or a null Source.
  virtual void Assign(const TPersistent* Source);
  // Lets a class store data that is not a published property ("Items" of a list).
  virtual void DefineProperties(TFiler& Filer) {}

 protected:
  virtual void AssignTo(TPersistent* Dest) const;
};

class TComponent;
using TNotifyEvent = std::function<void(TObject* Sender)>;

enum class TOperation { opInsert, opRemove };

// Component states the system tests.
enum TComponentStateFlag : uint32_t {
  csLoading = 1,  // being read from a form description; Loaded clears it
  csReading = 2,
  csWriting = 4,
  csDestroying = 8,
  csDesigning = 16,  // never set at run time; tests set it to reach design-time branches
};
using TComponentState = uint32_t;

// A persistent object with an owner, a name and owned components. Destroying a component
// destroys what it owns; removing a component from its owner tells every other component of
// that owner (and everything that asked for FreeNotification) with Notification(opRemove).
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& NewName);
  intptr_t Tag = 0;

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;
  // The first owned component of that name (case-insensitive, as names are), or null; found
  // without walking them all.
  TComponent* FindComponent(const std::string& AName) const;

  TComponentState ComponentState() const { return state_; }
  void SetComponentState(TComponentState flags) { state_ |= flags; }
  void ClearComponentState(TComponentState flags) { state_ &= ~flags; }
  bool Designing() const { return (state_ & csDesigning) != 0; }

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Asks that AComponent be told by Notification(opRemove) when this one goes away, also
  // when the two have different owners.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Called once after the component and all its siblings were read from a form description
  // and every reference between them was resolved; clears csLoading.
  virtual void Loaded();
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 protected:
  // Destroys the owned components now; a derived destructor calls it when its children must
  // go before its own parts do.
  void DestroyComponents();

 private:
  void NotifyRemoval();
  // Keep by_name_ in step with the owned components and their names.
  void IndexName(TComponent* component);
  void UnindexName(TComponent* component);

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;
  // The named ones among components_, by their names in upper case.
  std::unordered_multimap<std::string, TComponent*> by_name_;
  std::vector<TComponent*> free_notifies_;
  TComponentState state_ = 0;
};

KV_PUBLIC_END
