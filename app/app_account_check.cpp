#include "app_account_check.h"

QCoro::Task<> initializeAppAfterFirstFrame()
{
    co_return;
}
