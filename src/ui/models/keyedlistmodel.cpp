#include "ui/models/keyedlistmodel.h"
