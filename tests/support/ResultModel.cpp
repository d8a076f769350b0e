// Moc anchor for the result-model test helpers.
#include "ResultModel.h"
