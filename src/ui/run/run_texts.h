#pragma once
// Values the run side passes between the window's parts: a card's capacity
// as the window reads it lives with the card editor's view of it.

#include "ui/app/card_estimate.h"
