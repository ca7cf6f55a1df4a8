/*
 * Builds two text records by hand and pushes the title before the credit.
 */
#include "stage/splash.h"

#include "intake/act_queue.h"

namespace lumra {

void Splash(ActQueue& acts) {
    Event title;
    title.Code = kCodeNone;
    title.Text = "lumra";
    title.FontColor = "red";
    title.FontSize = 200;
    title.Font = "pricedown";
    title.Position = "center";

    Event credit;
    credit.Code = kCodeNone;
    credit.Text = "Written by Ormlund";
    credit.FontColor = "dddddd";
    credit.FontSize = 24;
    credit.Position = "center";
    credit.X = -45;
    // 200 - 95 gives 105, taken from the title's size while `title` is still whole, before it is
    // moved.
    credit.Y = static_cast<int32_t>(title.FontSize - 95);

    acts.Push(std::move(title));
    acts.Push(std::move(credit));
}

}  // namespace lumra
