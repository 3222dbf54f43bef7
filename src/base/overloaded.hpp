// Overloaded{...}: one visitor for std::visit from several lambdas.
#pragma once

namespace installer {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace installer
