#pragma once

#include "AccountKindRegistry.h"
#include "ManualClock.h"
#include "NotificationCenter.h"
#include "SettingManager.h"
#include "StreamController.h"
#include "UserDefaults.h"

#include <QTemporaryDir>

// A settings store of its own, in a temporary folder, with time in the caller's hands: the ground
// that overlay, shell tests and benchmarks build on. Inherit from it so the members read as the
// fixture's own.
struct SettingsEnvironment
{
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    AccountKindRegistry registry;
    ManualClock clock;
    StreamController streams{registry, clock};
    NotificationCenter center;
    SettingManager settings{defaults, registry, streams, center};
};
