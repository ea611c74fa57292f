#pragma once
// The screens' click tests script the shared fake host.
#include "support/fake_host.h"

using ScriptedHost = testenv::FakeHost;
