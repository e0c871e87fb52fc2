#include "norbtimesource.h"

const CalendarTimeSource& CalendarTimeSource::instance()
{
    static const CalendarTimeSource clock;
    return clock;
}
