#include "stage/splash.h"

#include "stage/intake.h"

namespace lumra {

Result<void> send(EventGenerator& generator, Event event) {
    return QueueAndPost(generator, std::move(event));
}

Result<void> Splash(EventGenerator& generator) {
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
    credit.Y = static_cast<int32_t>(title.FontSize - 95);

    LUMRA_TRY(send(generator, std::move(title)));
    return send(generator, std::move(credit));
}

}  // namespace lumra
