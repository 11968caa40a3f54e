"""Event dates of irrigation schemes, counted with Python's datetime.

Each argument is "to,MM,DD,MM2,DD2,ZZ" (events every ZZ days from the start
to the next end date, none after it; an end in the start month before the
start day leaves the start alone) or "times,MM,DD,AA,ZZ". A date carries no
year: the walk runs in the common year 2001 and its successor. Prints one
line per argument: the events as "M/D" separated by blanks.
"""
import datetime
import sys

YEAR = 2001
for scheme in sys.argv[1:]:
    kind, *values = scheme.split(",")
    numbers = [int(v) for v in values]
    start = datetime.date(YEAR, numbers[0], numbers[1])
    events = [start]
    if kind == "to":
        end_month, end_day, every = numbers[2:]
        end = datetime.date(YEAR, end_month, end_day)
        if end < start and end_month != start.month:
            end = datetime.date(YEAR + 1, end_month, end_day)
        while end >= start and events[-1] + datetime.timedelta(days=every) <= end:
            events.append(events[-1] + datetime.timedelta(days=every))
    else:
        # Every year of a date without year is the common year.
        times, every = numbers[2:]
        first = (start - datetime.date(YEAR, 1, 1)).days
        events = [datetime.date(YEAR, 1, 1) + datetime.timedelta(days=(first + k * every) % 365)
                  for k in range(times)]
    print(" ".join(f"{d.month}/{d.day}" for d in events))
