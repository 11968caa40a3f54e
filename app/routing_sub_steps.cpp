#include <climits>
#include <ctime>

#include "app/modell_application.h"
#include "core/error.h"

void check_routing_time_step(DiagnosticsLog& log, bool routingActive, int modelTimeStep, int routingTimeStep) {
    if (!routingActive) return;
    if (routingTimeStep <= 0 || modelTimeStep % routingTimeStep != 0)
        fail(log, 17, "error in control file, time interval for [routing_model]: ", routingTimeStep,
             " minutes do not divide the model time step of ", modelTimeStep, " minutes");
}

int whole_minutes(double minutes) {
    constexpr double kLimit = INT_MAX / 2;
    if (!(minutes > -kLimit)) return static_cast<int>(-kLimit);
    if (!(minutes < kLimit)) return static_cast<int>(kLimit);
    return static_cast<int>(minutes);
}

std::vector<RoutingSubStepTime> ModellApplication::RoutingSubStepTimes(int modelStep, int routingStep, int minToIntEnd,
                                                                       int minToIntEndRouting, long year, long month,
                                                                       long day, long hour, long minute) {
    std::vector<RoutingSubStepTime> times;
    if (routingStep <= 0) return times;
    const int count = modelStep / routingStep;
    if (count <= 0) return times;

    // Start of the model step in UTC; timegm moves an hour below 0 or above 23
    // into the neighbouring day.
    std::tm start{};
    start.tm_year = static_cast<int>(year - 1900);
    start.tm_mon = static_cast<int>(month - 1);
    start.tm_mday = static_cast<int>(day);
    // Hours and minutes come from the control file unchecked: bound them to what
    // an int holds, timegm then fails or normalises instead of overflowing.
    start.tm_hour = whole_minutes((hour * 60.0 + minToIntEnd - modelStep) / 60.0);
    start.tm_min = whole_minutes(static_cast<double>(minute));
    start.tm_sec = 0;
    const std::time_t s = timegm(&start);

    times.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        std::time_t t = s + static_cast<std::time_t>(k) * routingStep * 60;
        std::tm at{};
        if (!gmtime_r(&t, &at)) at = start;  // out of the calendar's range: keep the stamp as given
        // Not normalised: hour 24 and minute 60 are what routing expects.
        if (routingStep >= 60)
            times.push_back({0, at.tm_hour + (routingStep - minToIntEndRouting) / 60});
        else
            times.push_back({at.tm_min + routingStep - minToIntEndRouting, at.tm_hour});
    }
    return times;
}
