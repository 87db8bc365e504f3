#include "admin/ServerDispatch.h"

namespace corvane {

void DispatchAPIObject(TAPIObject& object, std::string_view method,
                       std::span<const TVariant> arguments, TVariant& result) {
    // TAutoObject::Dispatch sets the result to 0, lower-cases the name and
    // catches what a method raises; it ends in the row of the method table.
    object.Dispatch(method, arguments, result);
}

std::span<const TMethodRow> TAPIObject::MethodTable() const {
    static constexpr auto kRows = RowArray(MethodRows());
    return kRows;
}

}  // namespace corvane
