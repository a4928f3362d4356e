// Components: the owner tree that frees what it owns, names, tags, and the
// free notifications that let one component drop its pointer to another.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TApplication;
class TComponent;

using TNotifyEvent = std::function<void(TComponent* Sender)>;

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag : uint32_t { csLoading = 1, csDestroying = 2 };

class TComponent {
public:
    // The owner, when given, takes the component over and frees it with itself.
    explicit TComponent(TComponent* AOwner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* GetOwner() const { return FOwner; }
    int32_t GetComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
    TComponent* GetComponent(int32_t Index) const { return FComponents.at(Index).get(); }
    TComponent* FindComponent(const std::string& AName) const;
    // Takes over or gives back ownership of AComponent.
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);

    const std::string& GetName() const { return FName; }
    virtual void SetName(const std::string& Value) { FName = Value; }
    intptr_t Tag = 0;

    uint32_t GetComponentState() const { return FComponentState; }
    bool IsLoading() const { return (FComponentState & csLoading) != 0; }
    bool IsDestroying() const { return (FComponentState & csDestroying) != 0; }
    // Properties set between BeginLoading and EndLoading take effect together:
    // EndLoading calls Loaded on this component and on what it owns.
    void BeginLoading();
    void EndLoading();

    // AComponent hears of this component's end through Notification(opRemove).
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    // The application facade this component belongs to: the one up its owner
    // chain, or the facade of the library that made it.
    virtual TApplication* GetApplication() const;

protected:
    virtual void Loaded() {}
    virtual void Notification(TComponent* AComponent, TOperation Operation);
    // Called first thing in a derived destructor that must tell others while
    // it is still whole; the base destructor calls it too.
    void Destroying();

private:
    TComponent* FOwner = nullptr;
    std::string FName;
    std::vector<std::unique_ptr<TComponent>> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    uint32_t FComponentState = 0;
    TApplication* FMadeBy = nullptr;  // the facade current when it was made
};

// A non-visual container of components.
class TDataModule : public TComponent {
public:
    explicit TDataModule(TComponent* AOwner);
    ~TDataModule() override;
    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    // Runs OnCreate; call once the module's components are in place.
    void AfterConstruction();
};
