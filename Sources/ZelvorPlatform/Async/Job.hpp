#pragma once
#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace zelvor {

// One unit of work for an executor: a move-only callable. An executor runs a
// posted job once and a repeating timer's job once per tick. Destroying a job
// without running it is how an executor drops work it will never run, so
// whatever the job owns (a suspended task, a waiting caller) is released.
class Job {
public:
    Job() = default;

    template <class F>
        requires(!std::same_as<std::remove_cvref_t<F>, Job> && std::invocable<std::decay_t<F>&>)
    Job(F&& fn) // NOLINT: implicit, so lambdas convert where a Job is expected
        : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(fn))) {}

    Job(Job&&) noexcept = default;
    Job& operator=(Job&&) noexcept = default;

    explicit operator bool() const noexcept { return impl_ != nullptr; }
    void operator()() { impl_->call(); }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void call() = 0;
    };
    template <class F>
    struct Model final : Concept {
        template <class G>
        explicit Model(G&& g) : fn(std::forward<G>(g)) {}
        void call() override { fn(); }
        F fn;
    };
    std::unique_ptr<Concept> impl_;
};

} // namespace zelvor
