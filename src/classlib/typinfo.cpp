// The published-property tables and the class registry.
#include "classlib/typinfo.h"

#include <map>
#include <mutex>
#include <unordered_map>

using namespace kvcl;

namespace {

// Every table ever published, and the name registry. Tables are made while the program
// starts and live until it ends; lookups may come from any thread, so a mutex guards them.
struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<TClassInfo>> tables;
  std::unordered_map<std::type_index, const TClassInfo*> by_type;
  std::vector<const TClassInfo*> by_name;  // registered classes, in registration order
  // Objects of classes that were not published themselves: their nearest published ancestor.
  std::unordered_map<std::type_index, const TClassInfo*> nearest;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: used by static destructors too
  return *registry;
}

// How error texts name a component: by its name, or by its class when it has none.
std::string ComponentText(const TComponent* component) {
  return component->Name().empty() ? "a " + component->ClassName() : component->Name();
}

int Depth(const TClassInfo* info) {
  int depth = 0;
  for (; info != nullptr; info = info->Parent()) ++depth;
  return depth;
}

}  // namespace

std::optional<int> TEnumInfo::ValueOf(std::string_view name) const {
  for (size_t i = 0; i < Names.size(); ++i)
    if (SameText(Names[i], name)) return static_cast<int>(i);
  return std::nullopt;
}

std::string TEnumInfo::NameOf(int64_t value) const {
  if (value < 0 || value >= static_cast<int64_t>(Names.size())) return std::string();
  return Names[static_cast<size_t>(value)];
}

TClassInfo::TClassInfo(std::string name, std::type_index type,
                       std::optional<std::type_index> parent_type)
    : name_(std::move(name)), type_(type), parent_type_(parent_type) {}

const TClassInfo* TClassInfo::Parent() const {
  // Resolved on first use: the parent's table may be published by a file whose static
  // initialisation runs after this one's.
  const TClassInfo* parent = parent_.load(std::memory_order_acquire);
  if (parent == nullptr && parent_type_) {
    parent = ClassInfoOf(*parent_type_);
    if (parent != nullptr) parent_.store(parent, std::memory_order_release);
  }
  return parent;
}

bool TClassInfo::InheritsFrom(const TClassInfo* other) const {
  for (const TClassInfo* info = this; info != nullptr; info = info->Parent())
    if (info == other) return true;
  return false;
}

TComponent* TClassInfo::Create(TComponent* owner) const {
  if (!factory_) throw EFilerError("Cannot create an instance of class " + name_);
  return factory_(owner);
}

TPropInfo& TClassInfo::AddProperty(std::string name, TPropKind kind) {
  auto prop = std::make_unique<TPropInfo>();
  prop->Name = std::move(name);
  prop->Kind = kind;
  properties_.push_back(std::move(prop));
  return *properties_.back();
}

std::vector<const TPropInfo*> TClassInfo::Properties() const {
  std::vector<const TPropInfo*> all =
      Parent() != nullptr ? Parent()->Properties() : std::vector<const TPropInfo*>();
  for (const auto& own : properties_) {
    bool replaced = false;
    for (const TPropInfo*& inherited : all) {
      if (SameText(inherited->Name, own->Name)) {
        inherited = own.get();
        replaced = true;
        break;
      }
    }
    if (!replaced) all.push_back(own.get());
  }
  return all;
}

const TPropInfo* TClassInfo::FindProperty(std::string_view name) const {
  for (const TClassInfo* info = this; info != nullptr; info = info->Parent())
    for (const auto& prop : info->properties_)
      if (SameText(prop->Name, name)) return prop.get();
  return nullptr;
}

const TMethodInfo* TClassInfo::FindMethod(std::string_view name) const {
  for (const TClassInfo* info = this; info != nullptr; info = info->Parent())
    for (const TMethodInfo& method : info->methods_)
      if (SameText(method.Name, name)) return &method;
  return nullptr;
}

std::vector<const TFieldInfo*> TClassInfo::Fields() const {
  std::vector<const TFieldInfo*> all;
  for (const TClassInfo* info = this; info != nullptr; info = info->Parent())
    for (const TFieldInfo& field : info->fields_) all.push_back(&field);
  return all;
}

void TClassInfo::SetParentComponent(TComponent* self, TComponent* parent) const {
  for (const TClassInfo* info = this; info != nullptr; info = info->Parent()) {
    if (info->set_parent_) {
      info->set_parent_(self, parent);
      return;
    }
  }
}

void TClassInfo::GetChildren(TComponent* self, TComponent* root,
                             const std::function<void(TComponent*)>& proc) const {
  for (const TClassInfo* info = this; info != nullptr; info = info->Parent()) {
    if (info->get_children_) {
      info->get_children_(self, root, proc);
      return;
    }
  }
  if (self == root) GetTopLevelComponents(root, proc);
}

TComponent* TClassInfo::GetParentComponent(TComponent* self) const {
  for (const TClassInfo* info = this; info != nullptr; info = info->Parent())
    if (info->get_parent_) return info->get_parent_(self);
  return nullptr;
}

void kvcl::GetTopLevelComponents(TComponent* root, const std::function<void(TComponent*)>& proc) {
  // Copied first: proc must not see a list that changes under it.
  std::vector<TComponent*> owned;
  for (int i = 0; i < root->ComponentCount(); ++i) owned.push_back(root->Components(i));
  for (TComponent* component : owned) {
    const TClassInfo* info = ClassInfoOf(component);
    TComponent* parent = info != nullptr ? info->GetParentComponent(component) : nullptr;
    if (parent == nullptr || parent == root) {
      proc(component);
    } else if (parent->Owner() != root) {
      throw EWriteError(ComponentText(component) + " sits in " + ComponentText(parent) +
                        ", which " + ComponentText(root) + " does not own");
    }
    // Otherwise its parent writes it.
  }
}

TClassInfo& kvcl::NewClassInfo(std::string name, std::type_index type,
                               std::optional<std::type_index> parent_type,
                               std::function<TComponent*(TComponent*)> factory,
                               std::function<bool(const TPersistent*)> is_instance) {
  Registry& registry = TheRegistry();
  auto info = std::make_unique<TClassInfo>(std::move(name), type, parent_type);
  info->factory_ = std::move(factory);
  info->is_instance_ = std::move(is_instance);
  TClassInfo& result = *info;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.tables.push_back(std::move(info));
    registry.by_type.emplace(type, &result);  // the first table of a type keeps it
    registry.nearest.clear();
  }
  RegisterClass(result);
  return result;
}

void kvcl::RegisterClass(const TClassInfo& info) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const TClassInfo* known : registry.by_name)
    if (known == &info || SameText(known->ClassName(), info.ClassName())) return;
  registry.by_name.push_back(&info);
}

void kvcl::UnRegisterClass(const TClassInfo& info) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::erase(registry.by_name, &info);
}

const TClassInfo* kvcl::GetClass(std::string_view name) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const TClassInfo* info : registry.by_name)
    if (SameText(info->ClassName(), name)) return info;
  return nullptr;
}

const TClassInfo& kvcl::FindClass(std::string_view name) {
  const TClassInfo* info = GetClass(name);
  if (info == nullptr) throw EClassNotFound("Class " + std::string(name) + " not found");
  return *info;
}

const TClassInfo* kvcl::ClassInfoOf(std::type_index type) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.by_type.find(type);
  return it != registry.by_type.end() ? it->second : nullptr;
}

const TClassInfo* kvcl::ClassInfoOf(const TPersistent* object) {
  if (object == nullptr) return nullptr;
  std::type_index type = typeid(*object);
  if (const TClassInfo* exact = ClassInfoOf(type)) return exact;
  Registry& registry = TheRegistry();
  std::vector<const TClassInfo*> tables;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.nearest.find(type);
    if (it != registry.nearest.end()) return it->second;
    for (const auto& table : registry.tables) tables.push_back(table.get());
  }
  // The deepest published class the object is an instance of is its nearest ancestor.
  const TClassInfo* best = nullptr;
  int best_depth = -1;
  for (const TClassInfo* table : tables) {
    if (!table->IsInstance(object)) continue;
    int depth = Depth(table);
    if (depth > best_depth) {
      best = table;
      best_depth = depth;
    }
  }
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.nearest[type] = best;
  return best;
}

namespace typinfo_detail {

void RaiseMethodError(const std::string& text) {
  throw EReadError(text);
}

}  // namespace typinfo_detail

// The roots of the class tree are published here; Tag is the one published property of
// every component (its Name is stored in the component's header, not as a property).
static const TClassInfo& kPersistentClass = PublishClass<TPersistent>("TPersistent");
static const TClassInfo& kComponentClass =
    PublishClass<TComponent>("TComponent").Integer("Tag", &TComponent::Tag).Default(0);
