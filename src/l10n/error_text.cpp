#include "l10n/error_text.h"

#include "services/service_errors.h"

QString errorText(const std::exception &error)
{
    if (const auto *service = dynamic_cast<const ServiceError *>(&error))
        return service->textForm();
    return QString::fromUtf8(error.what());
}

QString errorText(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}
