/*
 * Keeps the owner tree and the links by which components hear of each other's end. Inserting a
 * component makes its new owner hold it in a unique_ptr, and destroying an owner deletes what it
 * still holds, last inserted first. A dying component first tells its free-notification partners,
 * then frees its own components, then leaves its owner. Loading state runs down the same tree.
 */
#include "ui/Components.h"

#include <algorithm>

#include "ui/Forms.h"
#include "ui/UIInternal.h"

TComponent::TComponent(TComponent* AOwner) {
    FMadeBy = qnui::CurrentFacade();
    if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    Destroying();
    // Others that asked to be told drop their pointers to us.
    while (!FFreeNotifies.empty()) {
        // Both ends of the link are cut before the call, so the loop ends even if the other
        // component does nothing with the news.
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        auto& back = other->FFreeNotifies;
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
        other->Notification(this, opRemove);
    }
    while (!FComponents.empty()) {
        // The child leaves the list itself in its destructor.
        TComponent* child = FComponents.back().get();
        delete child;
    }
    if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::Destroying() { FComponentState |= csDestroying; }

TComponent* TComponent::FindComponent(const std::string& AName) const {
    if (AName.empty()) return nullptr;
    for (const auto& c : FComponents)
        if (c->FName == AName) return c.get();
    return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
    // Leaving the old owner first keeps two unique_ptrs from holding the same component.
    if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
    AComponent->FOwner = this;
    FComponents.emplace_back(AComponent);
    Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    const auto it = std::find_if(FComponents.begin(), FComponents.end(),
                                 [&](const auto& c) { return c.get() == AComponent; });
    if (it == FComponents.end()) return;
    // Without release, the erase below would delete the component, a second time when the call
    // comes from its own destructor.
    it->release();  // ownership goes back to the caller
    FComponents.erase(it);
    AComponent->FOwner = nullptr;
    Notification(AComponent, opRemove);
}

void TComponent::FreeNotification(TComponent* AComponent) {
    if (!AComponent || AComponent == this) return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
        FFreeNotifies.push_back(AComponent);
        // The link is kept on both sides, so whichever component ends first can tell the other and
        // remove itself from its list.
        AComponent->FFreeNotifies.push_back(this);
    }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
    auto& back = AComponent->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
    // Owned components hear of removals too, as they may point at each other.
    if (Operation == opRemove)
        for (const auto& c : FComponents)
            if (c.get() != AComponent) c->Notification(AComponent, Operation);
}

void TComponent::BeginLoading() {
    FComponentState |= csLoading;
    for (const auto& c : FComponents) c->BeginLoading();
}

void TComponent::EndLoading() {
    // Owned components finish first, so Loaded here finds them loaded and its own csLoading flag
    // cleared.
    for (const auto& c : FComponents) c->EndLoading();
    FComponentState &= ~static_cast<uint32_t>(csLoading);
    Loaded();
}

TApplication* TComponent::GetApplication() const {
    if (FOwner) return FOwner->GetApplication();
    return FMadeBy ? FMadeBy : TApplication::MainFacade();
}

TDataModule::TDataModule(TComponent* AOwner) : TComponent(AOwner) {}

TDataModule::~TDataModule() {
    // The base destructor frees the owned components after this, so the handler can still use
    // them.
    if (OnDestroy) qnui::Guarded(this, [&] { OnDestroy(this); });
}

void TDataModule::AfterConstruction() {
    if (OnCreate) qnui::Guarded(this, [&] { OnCreate(this); });
}
