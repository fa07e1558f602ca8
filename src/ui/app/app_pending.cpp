// Lazy card editors, run scope and throttled progress. The card editors do not
// exist yet, so this part holds nothing the window calls today.
#include "ui/app/app.h"
