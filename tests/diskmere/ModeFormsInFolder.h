// The module's mode forms with the session files in a test's folder: the
// library's class method as the launcher calls it, over forms whose module
// folder is GFolder.
#pragma once

#include <string>

#include "diskmere/UfmCmnMain.h"
#include "diskmere/UfmFRMain.h"
#include "diskmere/UfmHddMain.h"
#include "diskmere/UfmMacMain.h"
#include "diskmere/UfmPhotoMain.h"

namespace diskmeretest {

inline std::string GFolder;  // the module folder of the forms made from here

// A mode form whose module folder is the test's.
template <class TMode>
class TInFolder : public TMode {
public:
    using TMode::TMode;
    std::string ModuleFolder() const override { return GFolder; }
};

template <class TMode>
const TfmBaseFormClass& InFolderClass() {
    static const diskmere::TCmnMainClassOf<TInFolder<TMode>> formClass;
    return formClass;
}

// The library's class method with the mode forms of the test's folder.
class TInFolderMainClass : public diskmere::TfmCmnMainClass {
protected:
    const TfmBaseFormClass& ModeClass(int32_t UserData) const override {
        switch (UserData) {
            case 0: return InFolderClass<diskmere::TfmHddMain>();
            case 1: return InFolderClass<diskmere::TfmFRMain>();
            case 2: return InFolderClass<diskmere::TfmPhotoMain>();
            default: return InFolderClass<diskmere::TfmMacMain>();
        }
    }
};
inline const TInFolderMainClass GInFolderMainClass;

}  // namespace diskmeretest
