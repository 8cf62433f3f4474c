// Exceptions whose text comes from the message table.
#include "common/exceptions.h"

#include "common/messagetable.h"

ECanceledError::ECanceledError() : Exception(MessageTextOrEmpty(SOperationCanceled)) {}

ETimedOutError::ETimedOutError() : Exception(MessageTextOrEmpty(SOperationTimedOut)) {}
