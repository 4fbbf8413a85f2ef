#include "support/ProgramFolder.h"

#include "foundation/LogWriter.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/SettingsAccess.h"
#include "platform/Clock.h"
#include "platform/ModuleFile.h"

namespace testsupport {

namespace {
void ResetProcessState() {
    LogWriter::Instance().ResetForTest();
    platform::SetLocalTimeForTest(std::nullopt);
    theApp.SetRunMode(rmManual);
    theApp.SetMainWindow(nullptr);
    theApp.SetVersionResource(&platform::kProgramVersionResource);
}
} // namespace

ProgramFolder::ProgramFolder() {
    ResetProcessState();
    platform::SetModuleFileNameForTest(Win("kestrom"));
}

ProgramFolder::~ProgramFolder() {
    // Released while the program file still lies here, so the final save stays in this folder.
    SettingsAccess::ReleaseInstance();
    ResetProcessState();
    platform::SetModuleFileNameForTest("");
}

} // namespace testsupport
